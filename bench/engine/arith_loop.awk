# 10,000,000 iterations of arithmetic, comparison and a jump.
BEGIN {
    s = 0
    for (i = 0; i < 10000000; i++)
        s += i * 2 % 7 - 1
    print s
}
