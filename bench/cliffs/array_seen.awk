# input: words.txt
# !seen[$0]++ over 400,000 lines.
!seen[$0]++ { n++ } END { print n }
