BEGIN { next; nextfile; return }
END { next }
function f() { nextfile; next }
