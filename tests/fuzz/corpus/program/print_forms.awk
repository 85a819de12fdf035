BEGIN { printf("%d %s\n", 1, "a"); print("a", "b") > "/dev/stdout"; print(1)(2); printf "x" }
