function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }
function fact(n) { if (n <= 1) return 1; return n * fact(n - 1) }
BEGIN { print fib(20), fact(10) }
