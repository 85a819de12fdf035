BEGIN { while (x)
  x-- }
