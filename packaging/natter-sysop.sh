# For the sysops of a board running natter: a member of the group sysops lists
# and attaches to the board's doors as themselves (`natter --list`,
# `natter --console NODE`). Copied to /etc/profile.d/natter.sh (as root); it
# counts at the next login. docs/boards.md has the whole recipe.
case " $(id -Gn 2>/dev/null) " in
  *" sysops "*)
    export NATTER_SYSOP_GROUP=sysops
    export NATTER_RUN_DIR=/run/natter
    ;;
esac
