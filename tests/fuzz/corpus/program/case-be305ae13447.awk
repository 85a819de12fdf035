BEGIN { x = while }
