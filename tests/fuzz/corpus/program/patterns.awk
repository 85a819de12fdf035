/a|b/ && !/c/ { print }
$1 == "x", $1 == "y"
NR % 2
!NF { next }
/^[[:space:]]*#/ || /\/\*.*\*\//
BEGIN { getline } END { print NR }
(x = $0 ~ "^" FS) { nextfile }
