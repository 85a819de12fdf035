BEGIN {
    t = "abc"; gsub(/b/, "\\&", t); print t
    t = "abc"; gsub(/b/, "\\\\&", t); print t
    t = "abc"; gsub(/b/, "&&", t); print t
    t = "abc"; gsub(/b/, "\\\\n", t); print t
}
