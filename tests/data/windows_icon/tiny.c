/* SPDX-License-Identifier: GPL-3.0-or-later */
/* A program that is there only for the resources linked into it. */
int main(void)
{
    return 0;
}
