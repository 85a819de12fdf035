# 30,000 appends of a formatted number.
BEGIN { for (i = 0; i < 30000; i++) s = s sprintf("%d,", i); print length(s) }
