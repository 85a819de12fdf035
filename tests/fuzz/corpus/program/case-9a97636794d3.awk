function f() { f() } BEGIN { f() }
