# A 20-parameter function 100,000 levels deep.
function g(n, a, b, c, d, e, f, h, i, j, k, l, m, o, p, q, r, s, t, u) {
    return n ? 1 + g(n - 1, a, b, c, d, e, f, h, i, j, k, l, m, o, p, q, r, s, t, u) : 0
}
BEGIN { print g(100000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19) }
