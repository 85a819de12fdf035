BEGIN { x = 1e999
y = 1e-999 }
