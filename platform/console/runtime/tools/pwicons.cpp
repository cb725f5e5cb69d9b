// pwicons --out DIR NAME:SIZE...: writes DIR/NAME_SIZE.png for each argument.
int main(int argc, char** argv) {
    return 1;
}
