{ $(i) += 1; print }
