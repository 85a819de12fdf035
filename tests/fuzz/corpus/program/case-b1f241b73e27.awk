function h(p, q) { p[1]; q = 2; x = p[q]; q++ }
BEGIN { h(A, 1); g(u); print RS CONVFMT NF }
function g(a) { }
