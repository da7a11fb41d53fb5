# What both pollers of the benchmarks look at: the port and the process table.
package Procs;
use strict;
use warnings;
use IO::Socket::INET;
use Errno qw(ECONNREFUSED);
use Exporter 'import';
our @EXPORT_OK = qw(port_refuses ended members);

# Nothing listens on 127.0.0.1:8081 (a refusal, not a silence).
sub port_refuses {
    my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => 8081, Proto => 'tcp', Timeout => 1);
    if ($s) { close $s; return 0; }
    return $! == ECONNREFUSED;
}

# Gone or a zombie.
sub ended {
    my ($pid) = @_;
    open(my $f, '<', "/proc/$pid/stat") or return 1;
    my $stat = <$f>;
    close $f;
    return !defined $stat || $stat =~ /\)\s+[ZX]\s/;
}

# The live members of a group, from the process table; with $first, only
# the first one found.
sub members {
    my ($group, $first) = @_;
    my @found;
    opendir(my $d, '/proc') or return ();
    for my $pid (grep { /^\d+$/ } readdir $d) {
        open(my $f, '<', "/proc/$pid/stat") or next;
        my $stat = <$f>;
        close $f;
        next unless defined $stat && $stat =~ /\)\s+(\S)\s+\d+\s+(\d+)/;
        next unless $2 == $group && $1 ne 'Z' && $1 ne 'X';
        push @found, $pid;
        last if $first;
    }
    return @found;
}

1;
