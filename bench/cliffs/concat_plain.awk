# Ordinary concatenation that is not an append: new strings from parts.
BEGIN { for (i = 0; i < 3000000; i++) { s = "key" i; t = s ":" s; n += length(t) } print n }
