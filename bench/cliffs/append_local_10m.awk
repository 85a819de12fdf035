# 10,000,000 one-byte appends to a local.
function build(n,   s, i) { for (i = 0; i < n; i++) s = s "x"; return length(s) }
BEGIN { print build(10000000) }
