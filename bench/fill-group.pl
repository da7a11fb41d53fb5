#!/usr/bin/perl
# Fills the server's process group up to COUNT live processes, as a server
# with many workers has them: idle processes that join the group and carry
# the server's environment (its run's mark with it). Returns once they are
# all in the group.
#   fill-group.pl GROUP COUNT
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use POSIX ();
use Time::HiRes qw(sleep);
use Procs qw(members);

my ($group, $count) = @ARGV;
die "usage: $0 GROUP COUNT\n" unless defined $count && $group =~ /^\d+$/ && $count =~ /^\d+$/;
open(my $e, '<', "/proc/$group/environ") or die "$0: no server $group: $!\n";
my %env = map { /^([^=]*)=(.*)$/s ? ($1 => $2) : () } split /\0/, do { local $/; <$e> };
close $e;
my $missing = $count - scalar(my @m = members($group));
for (1 .. $missing) {
    my $pid = fork // die "$0: fork: $!\n";
    next if $pid;
    POSIX::setpgid(0, $group) or POSIX::_exit(1);
    %ENV = %env;
    exec { '/bin/sleep' } 'sleep', '3600' or POSIX::_exit(127);
}
for (1 .. 2000) {
    exit 0 if scalar(my @now = members($group)) >= $count;
    sleep 0.005;
}
die "$0: the group did not reach $count processes\n";
