# Fuzz target: the first line of the input is "RS<tab>FS" and chooses both
# separators; the rest is read as records and fields, which are changed,
# rebuilt and split again. At the end the file is read once more through
# getline, with the same separators.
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
    pieces += split($0, parts) + split($0, parts, FS)
    if (NR % 3 == 0) {
        $(NF + 2) = "y"
        NF--
        $0 = $0 "" FS
        fields += NF
    }
}
END {
    while ((getline line < FILENAME) > 0) {
        again++
        pieces += split(line, parts)
    }
    close(FILENAME)
    print NR, fields, bytes, length(last), pieces, again
}
