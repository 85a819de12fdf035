# A printf of four fields for every input line.
{ printf "%-10s %5d %10.3f %s\n", $1, $2, $3, $4 }
