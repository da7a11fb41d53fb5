#!/usr/bin/perl
# What a start that read its pages ahead would take: reads, in the order of
# each file's first read, the pages a reads log of bench/cold-start.sh names
# (taken with COLD_DIR_RA_KB=0: the pages the start touches), each file's
# merged into ranges where they lie no more than GAP bytes apart, one read a
# range. Paths relative to the working directory (the medium's root).
#   cold-preread.pl READS GAP
use strict;
use warnings;
my ($reads, $gap) = @ARGV;
die "usage: $0 READS GAP\n" unless defined $gap;
my (@order, %pages);
open my $r, '<', $reads or die "$reads: $!\n";
while (<$r>) {
    my ($path, $off, $len) = split;
    push @order, $path unless $pages{$path};
    push @{ $pages{$path} }, [$off, $off + $len];
}
for my $path (@order) {
    open my $f, '<:raw', $path or next;
    my @p = sort { $a->[0] <=> $b->[0] } @{ $pages{$path} };
    my @cur = @{ shift @p };
    for my $x (@p, [-1, -1]) {
        if ($x->[0] >= 0 && $x->[0] <= $cur[1] + $gap) {
            $cur[1] = $x->[1] if $x->[1] > $cur[1];
            next;
        }
        sysseek $f, $cur[0], 0;
        my $buf;
        sysread $f, $buf, $cur[1] - $cur[0];
        @cur = @$x;
    }
    close $f;
}
