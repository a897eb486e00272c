# For the sysops of a board running natter: a member of the group sysops lists
# and attaches to the board's doors as themselves (`natter --list`,
# `natter --console NODE`), which are found in the board's run directory,
# /run/natter, without naming it: NATTER_RUN_DIR is left alone, as it would move
# the sysop's own doors there too, where only bbs may write. The group gives
# access and NATTER_BOARD_USERS trust: a door shared with the group is taken for
# the board's only when its user is named there. Copied to
# /etc/profile.d/natter.sh (as root); it counts at the next login.
# docs/boards.md has the whole recipe.
case " $(id -Gn 2>/dev/null) " in
  *" sysops "*) export NATTER_SYSOP_GROUP=sysops NATTER_BOARD_USERS=bbs ;;
esac
