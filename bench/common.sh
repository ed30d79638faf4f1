# What the bench scripts share; sourced by them, never run on its own.

# a / b with $3 decimals (2 when absent); a time of zero counts as a thousandth of a second.
ratio() {
  awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { if (b <= 0) b = 0.001; if (a <= 0) a = 0.001; printf("%." d "f", a / b) }'
}

# The 1, 5 and 15 minute load averages, printed beside the ratios: a busy machine's figures are
# not a quiet one's.
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_line() { echo "load average (1, 5, 15 minutes): $(load)"; }
