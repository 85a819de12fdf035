{ x = getline < a + b }
