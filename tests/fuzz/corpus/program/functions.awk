function r(n,  a) { a[n] = n; return n <= 0 ? 0 : n + r(n - 1) }
function fill(arr, n,  i) { for (i = 0; i < n; i++) arr[i] = i * i; return }
function noargs() { return }
function g(a, b, c, d, e, f) { return a + b + c + d + e + f }
BEGIN { fill(sq, 5); print r(10), sq[3], noargs(), g(1, 2, 3, 4, 5, 6), later(2) }
function later(x) { return x * 2 }
