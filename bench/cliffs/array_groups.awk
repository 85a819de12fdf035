# input: words.txt
# Group sums: the length of the second word summed and counted by the first.
{ sum[$1] += length($2); n[$1]++ } END { for (k in sum) t += sum[k] / n[k]; printf "%.3f\n", t }
