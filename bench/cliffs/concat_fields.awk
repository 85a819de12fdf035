# input: words.txt
# Concatenation of fields into a fresh value per record.
{ k = $1 "-" $2 "-" $3; n += length(k) } END { print n }
