# Fuzz target: every input line is used as a format, with a fixed mix of
# numbers and strings as its arguments.
{
    printf($0 "\n", 1, "str", -2.5, 1e300, "", 0, -1, 255, "x")
    s = sprintf($0, 3.75, "abc", 2^53, -0)
    n += length(s)
}
END { print NR, n }
