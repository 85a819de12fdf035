# 30,000 sprintf results appended to one growing string.
BEGIN {
    for (i = 0; i < 30000; i++)
        s = s sprintf("%05d,", i)
    print length(s)
}
