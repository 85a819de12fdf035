# A 1,000,000-key string-keyed array built, then every key looked up.
BEGIN { for (i = 0; i < 1000000; i++) A["key" i] = i
        for (i = 0; i < 1000000; i++) s += A["key" i]; print s }
