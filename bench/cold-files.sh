#!/bin/bash
# What each file of the medium gave before the window, from a reads log of
# bench/cold-start.sh (COLD_LOGS): one line a file, in the order of its
# first read: bytes delivered, reads, reads that did not go on where the
# last one ended, the file. For an image's log (iso, plain), LBA is the
# image's table of where each file lies (the .lba file beside the logs);
# the image's own tables are "(directory)".
#   bench/cold-files.sh READS [LBA]
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 READS [LBA]" >&2; exit 2; }
perl -e '
    my ($reads, $lba) = @ARGV;
    my @ext;    # [first byte, end, path]
    if (defined $lba) {
        open my $l, "<", $lba or die "$lba: $!";
        while (<$l>) {
            next unless /^File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*\x27(.*)\x27/;
            push @ext, [$1 * 2048, $1 * 2048 + $3, substr($4, 1)];
        }
        @ext = sort { $a->[0] <=> $b->[0] } @ext;
    }
    # file PATH OFFSET: the file that holds the byte at OFFSET.
    sub owner {
        my ($off) = @_;
        my ($lo, $hi) = (0, $#ext);
        while ($lo <= $hi) {
            my $m = int(($lo + $hi) / 2);
            if ($off < $ext[$m][0]) { $hi = $m - 1 }
            elsif ($off >= $ext[$m][1]) { $lo = $m + 1 }
            else { return $ext[$m][2] }
        }
        return "(directory)";
    }
    my (%bytes, %n, %seek, @order, $last, $end);
    open my $r, "<", $reads or die "$reads: $!";
    while (<$r>) {
        my ($path, $off, $len) = split;
        my $seek = !(defined $last && $path eq $last && $off == $end);
        ($last, $end) = ($path, $off + $len);
        # An image read that spans files counts for each at its share.
        my @parts;
        if (@ext) {
            my $o = $off;
            while ($o < $off + $len) {
                my $f = owner($o);
                my $stop = $off + $len;
                for my $e (@ext) { if ($e->[0] > $o && $e->[0] < $stop) { $stop = $e->[0]; last } }
                push @parts, [$f, $stop - $o];
                $o = $stop;
            }
        } else {
            @parts = ([$path, $len]);
        }
        my $first = 1;
        for my $p (@parts) {
            my $f = $p->[0];
            push @order, $f unless exists $bytes{$f};
            $bytes{$f} += $p->[1];
            if ($first) { $n{$f}++; $seek{$f}++ if $seek; $first = 0 }
        }
    }
    my ($tb, $tn, $ts) = (0, 0, 0);
    for my $f (@order) {
        printf "%10d %5d %5d %s\n", $bytes{$f}, $n{$f} // 0, $seek{$f} // 0, $f;
        $tb += $bytes{$f}; $tn += $n{$f} // 0; $ts += $seek{$f} // 0;
    }
    printf "%10d %5d %5d (all, %d files)\n", $tb, $tn, $ts, scalar @order;
' "$@"
