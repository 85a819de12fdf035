# 60,000 appends of a formatted number (twice the above: linear?).
BEGIN { for (i = 0; i < 60000; i++) s = s sprintf("%d,", i); print length(s) }
