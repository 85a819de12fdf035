# Fill a 1,000,000-element integer-keyed array, then sum it.
BEGIN {
    for (i = 0; i < 1000000; i++)
        A[i] = i
    for (i = 0; i < 1000000; i++)
        s += A[i]
    print s
}
