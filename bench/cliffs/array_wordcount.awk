# input: words.txt
# Word counts over 2,400,000 words.
{ for (i = 1; i <= NF; i++) count[$i]++ } END { for (w in count) n++; print n }
