# Fuzz target: the first line of the input is "RS<tab>FS" and chooses both
# separators; the rest is read as records and fields.
NR == 1 {
    split($0, sep, "\t")
    RS = sep[1]
    FS = sep[2]
    next
}
{
    fields += NF
    if (NF > 0) last = $NF
    $2 = "x"
    bytes += length($0)
}
END { print NR, fields, bytes, length(last) }
