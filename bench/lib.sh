# Helpers the benchmark scripts share; sourced, not run.
# median: the median of the numbers on standard input, one per line (0 when there are none).
median() { sort -n | awk '{v[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print v[(NR+1)/2]; else print int((v[NR/2]+v[NR/2+1])/2)}'; }
# field NAME: the value of NAME=VALUE in the text on standard input.
field() { sed -n "s/.*$1=\([^ ']*\).*/\1/p"; }
