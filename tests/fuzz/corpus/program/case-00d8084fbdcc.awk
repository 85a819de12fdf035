BEGIN { x = /ab[/]c
}
