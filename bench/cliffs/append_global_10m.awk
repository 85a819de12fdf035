# 10,000,000 one-byte appends to a global.
BEGIN { for (i = 0; i < 10000000; i++) s = s "x"; print length(s) }
