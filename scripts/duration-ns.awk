# Reads the program's duration texts ("1h2m3.5s", "-30.4ms", "958ns", "0s"),
# one per line, and prints each as a whole number of nanoseconds.
{
  d = $0
  sign = 1
  if (substr(d, 1, 1) == "-") { sign = -1; d = substr(d, 2) }
  total = 0
  bad = (d == "")
  while (d != "" && !bad) {
    if (match(d, /^[0-9.]+/) == 0) { bad = 1; break }
    num = substr(d, 1, RLENGTH) + 0
    d = substr(d, RLENGTH + 1)
    if (d ~ /^ns/) { f = 1; d = substr(d, 3) }
    else if (d ~ /^µs/) { f = 1e3; d = substr(d, length("µs") + 1) }
    else if (d ~ /^ms/) { f = 1e6; d = substr(d, 3) }
    else if (d ~ /^h/) { f = 3.6e12; d = substr(d, 2) }
    else if (d ~ /^m/) { f = 6e10; d = substr(d, 2) }
    else if (d ~ /^s/) { f = 1e9; d = substr(d, 2) }
    else { bad = 1; break }
    total += num * f
  }
  if (bad) print "bad"; else printf "%.0f\n", sign * total
}
