BEGIN { while ((getline line < "f") > 0) n++; close("f")
  "echo a" | getline; "echo b" | getline v; getline; getline w
  cmd = "sort"; print "x" | cmd; close(cmd); print "y" > "/dev/null"; print "z" >> ("o" n)
  printf("%s\n", "p") > "/dev/stderr"; printf "%d%%\n", 5 | "cat 1>&2"
  if ((getline tmp) > 0 && ("cmd" | getline) >= 0) print tmp }
