BEGIN { h(1, 2, 3) }
function h(a, b) { }
