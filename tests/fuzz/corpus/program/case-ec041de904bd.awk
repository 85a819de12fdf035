BEGIN { print 1e5x, 1ex, .5, 5., 0x1A, 1e+3, 12.5e-1 }
