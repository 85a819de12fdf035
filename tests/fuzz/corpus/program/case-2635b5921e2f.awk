BEGIN {
    t = "abc"; n = gsub(/x*/, "-", t); print t, n
    t = "abc"; n = gsub(/b*/, "-", t); print t, n
    t = "aaa"; n = gsub(/^a/, "x", t); print t, n
    t = ""; n = gsub(//, "-", t); print t, n
    t = ""; n = gsub(/a/, "b", t); print "[" t "]", n
}
