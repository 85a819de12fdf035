BEGIN { getline = 1 }
