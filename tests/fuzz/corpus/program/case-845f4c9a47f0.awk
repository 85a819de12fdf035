BEGIN { x = "ab"; n = length(x) length(u) length("cd") length() length; u[1] = 1 }
