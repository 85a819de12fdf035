BEGIN { a = 2 ^ 3 ^ 2; b = -2 ^ 2; c = !a + -b * +3 / 4 % 5; d = a < b ? a > c ? 1 : 2 : 3
  e = a b c; f = a " " -1; g = 1 - -1; h = a++ + ++a - a-- - --a; i = (a, b) in m
  j = $1 $2; k = $(NF - 1); $0 = "q r"; $NF++; NF = 5; l = "x" ~ "y" || "z" !~ /w/ && !(1 in m)
  m[1, 2] = 3; for (key in m) { split(key, parts, SUBSEP) }; delete m[1, 2]; delete m
  x = .5 + 1. + 1e3 + 1E-2 + 0x1A + 010; s = "\a\b\f\n\r\t\v\\\"\/\052\x41"
  y = length length; z = substr("abc", 2)(1); u = 1 > 2 ? "a" : "b"; print > "f" u }
