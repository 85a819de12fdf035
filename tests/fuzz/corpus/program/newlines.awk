BEGIN {
  x = 1 + \
  2; # comment
  y = x &&
  x || 
  !x
  print x,
  y;;
}


END{}
