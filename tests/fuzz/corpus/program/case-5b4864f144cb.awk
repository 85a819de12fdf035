BEGIN {
    t = "banana"; n = gsub(/a/, "[&]", t); print t, n
    t = "axa"; n = gsub(/x*a/, "x&", t); print t, n
}
