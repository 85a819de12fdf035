# Recursive calls: fib(27) makes about 630,000 calls.
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }
BEGIN { print fib(27) }
