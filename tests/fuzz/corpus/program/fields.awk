BEGIN { a["x"]; if ("x" in a) print (1,2) in a; $3 = "c"; print $ 1, $++i, $i--, -$1, !$1 }
