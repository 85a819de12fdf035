BEGIN { s = "a\0b"; print s; printf "%s|\n", s; t = sprintf("%s%c", s, 0); print length(t) }
