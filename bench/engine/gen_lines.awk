# The input of printf_fields.awk: 400,000 lines of four fields.
BEGIN {
    for (i = 0; i < 400000; i++)
        print "item" i, i * 7 % 1000, i / 8, "tag" (i % 13)
}
