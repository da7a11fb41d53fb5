# shellcheck shell=bash
# The figures' arithmetic, shared by bench/bench.sh and bench/whole-close.sh
# (sourced). Values are lists of numbers separated by blanks.

sorted() { tr ' ' '\n' <<<"$1" | grep . | sort -g; }
median() {
    sorted "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
minimum() { sorted "$1" | head -n 1; }

# ratio_range VALUES BASELINE-VALUES: the range that 90 % of the ratios of
# medians of resampled runs fall in (2,000 draws, a fixed seed), as "A to B".
ratio_range() {
    LV_A="$1" LV_B="$2" perl -e '
        my @a = split " ", $ENV{LV_A}; my @b = split " ", $ENV{LV_B};
        sub med { my @s = sort { $a <=> $b } @_; my $n = @s;
                  $n % 2 ? $s[($n - 1) / 2] : ($s[$n / 2 - 1] + $s[$n / 2]) / 2 }
        srand(18);
        my @r;
        for (1 .. 2000) {
            my @x = map { $a[int rand @a] } @a; my @y = map { $b[int rand @b] } @b;
            my $my = med(@y); push @r, $my > 0 ? med(@x) / $my : 0;
        }
        @r = sort { $a <=> $b } @r;
        printf "%.2f to %.2f", $r[100], $r[1899];'
}

# report NAME UNIT SCALE VALUES BASELINE-NAME BASELINE-VALUES: minimum and
# median of both (each value times SCALE, in UNIT), the ratio of the
# medians and its range.
report() {
    awk -v name="$1" -v unit="$2" -v k="$3" -v bname="$5" -v range="$(ratio_range "$4" "$6")" \
        -v lmin="$(minimum "$4")" -v lmed="$(median "$4")" -v dmin="$(minimum "$6")" -v dmed="$(median "$6")" 'BEGIN {
        printf "%s: min %.2f %s, median %.2f %s; %s: min %.2f %s, median %.2f %s; ratio of medians ", \
            name, lmin * k, unit, lmed * k, unit, bname, dmin * k, unit, dmed * k, unit
        if (dmed > 0) printf "%.2f (90 %% of resamples %s)\n", lmed / dmed, range; else print "n/a" }'
}
