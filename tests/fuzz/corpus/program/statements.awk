{
  if (NF) ; else { }
  while (0) ;
  do ; while (0)
  for (;;) break
  for (i = 1; i <= NF; i++)
    if ($i ~ /x/)
      continue
    else
      printf "%s%s", $i, i < NF ? OFS : ORS
  for (k in a) delete a[k]
  { { { x++ } } }
  sub(/x/, "&\\&"); gsub(/y/, "z", $3); n = split($0, w, ""); n = split($0, w, / +/)
  m = match($0, /[0-9]+/); print index($0, "a") sprintf("%c", 65), toupper(tolower($0))
  srand(1); r = rand(); srand(); print int(r * 10), close("x"), fflush(), system("true")
  getline; next
}
