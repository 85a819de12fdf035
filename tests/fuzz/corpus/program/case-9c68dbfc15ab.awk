function f() { while (1) break; if (1) continue }
