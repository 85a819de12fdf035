function f(a, b,   c) { c = a[1] + b; return c * 2 }
function g(n) { if (n <= 1) return 1; return n * g(n - 1) }
BEGIN { FS = ":"; a[1] = 3; print f(a, 4), g(5) > "/dev/stderr" }
/^#/ { next }
$1 ~ /x+y?[a-c]{2,3}/, NR == 10 { n++ ; $3 = $1 $2 }
NF > 2 && !($2 in seen) { seen[$2]; delete seen[$1] }
{ while (i < 3) { i++; if (i == 2) continue; else break }
  do { j-- } while (j > -3)
  for (k = 0; k < 2; k++) s = s sprintf("%5.2f|%-3s", k, $1)
  for (key in seen) delete seen[key]
  printf "%s %d\n", $0, NF >> "out"
  print length, length($1), length() | "cat"
  getline line < "file"; "date" | getline; getline
  sub(/a/, "b"); gsub("x", "&&", $2); split($0, parts, /[ ]+/)
  m = match($0, "z*"); print RSTART, RLENGTH, substr($0, 2), index($0, "q")
  x = y = z ^= 2; x += -y % 3; print (x < y ? x : y), x "" y, !x, x++ + ++y
  print toupper($1), tolower($1), int(-3.5), sqrt(2), exp(1), log(2), sin(0), cos(0), atan2(0, -1)
  close("cat"); fflush(); system("")
  nextfile
}
END { exit n }
