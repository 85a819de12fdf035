BEGIN { if (1) {
