BEGIN { x = substr("abc"); y = index("a", "b", "c"); z = rand(1) }
